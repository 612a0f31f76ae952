// Mesa's software rasteriser (and the LLVM it compiles shaders with) synchronises its own worker
// threads in code that ThreadSanitizer does not see; its interceptor calls from there would read
// as races and lock-order cycles. Used by the test program that draws with OpenGL.

extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:swrast_dri.so\n"
           "called_from_lib:libgallium_dri.so\n"
           "called_from_lib:libLLVM\n"
           "deadlock:__register_frame_info_bases\n";
}
