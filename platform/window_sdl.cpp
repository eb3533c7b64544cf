// Placeholder until the headless backend lands.
#include "platform/glcontext.h"
