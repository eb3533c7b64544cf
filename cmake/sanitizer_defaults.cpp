// The sanitizers' defaults for every program of the sanitized build: the
// viewer, the tests, the benchmarks. ASAN_OPTIONS given at run time is read
// after these and wins.
//
// intercept_tls_get_addr=0: the runtime would note each block of dynamic TLS
// a thread first touches, and when the block starts 16 bytes past a page
// boundary it takes the 16 bytes before it for a header giving the block's
// bounds. For a block from the sanitizer's own heap those bytes are the
// chunk's header, and the leak check at exit then scans a range from a few
// kilobytes above address 0 and dies ("Tracer caught signal 11"). The viewer
// meets it about once in 50-130 runs: LLVM's thread-locals, touched from the
// main thread when Mesa compiles for it, sit in such 32-byte chunks. Without
// the interception the leak check still reaches those blocks, through the
// thread's vector of TLS blocks, which its static TLS points to.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
