// An exported C symbol that returns 42, so the probe module has code to load.
extern "C" int papyraSharedUnitsProbe()
{
    return 42;
}
