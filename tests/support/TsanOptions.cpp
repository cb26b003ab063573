// Qt's libraries are not built with ThreadSanitizer, so the locks inside them
// (event queues, QThread's own wait) are invisible to it and every queued
// signal or thread end would be reported. Watch what instrumented code does;
// options from the environment still apply on top.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KDRTOLAS_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(KDRTOLAS_TSAN)
extern "C" const char* __tsan_default_options();
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
#endif
