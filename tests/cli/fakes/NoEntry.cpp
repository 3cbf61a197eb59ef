// A loadable module without an EffectMain entry point.
extern "C" __attribute__((visibility("default"))) int NotAnEffect() { return 0; }
