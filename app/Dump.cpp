#include "app/Dump.h"

// A placeholder until the dump's format is settled: it writes nothing.
void writeCatalogDump(const DBEngine&, std::ostream&) {}
