// Stands in for the older media architecture's core library: its presence
// in the process is all the bridge looks for.
extern "C" __attribute__((visibility("default"))) int FakeVidmoraCore()
{
    return 1;
}
