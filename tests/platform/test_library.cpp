// Loaded by the platform tests through loadLibrary and findSymbol.
extern "C" __attribute__((visibility("default"))) int tvTestLibraryAnswer() { return 42; }
