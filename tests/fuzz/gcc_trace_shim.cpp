// GCC's -fsanitize-coverage=trace-cmp also traces float comparisons, which
// libFuzzer's runtime has no hooks for; they carry no useful feedback here.
extern "C" {
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
