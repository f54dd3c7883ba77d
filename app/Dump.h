#pragma once

#include <ostream>

class DBEngine;

// Writes the catalog to `out` when the run ends (--dump FILE).
void writeCatalogDump(const DBEngine& engine, std::ostream& out);
