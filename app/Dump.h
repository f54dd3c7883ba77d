#pragma once

#include <ostream>

class DBEngine;
class ReplacementFile;

// Writes every relation of the catalog, in catalog order, as JSON Lines: one object per
// relation and line,
//   {"name": ..., "attributes": [{"name": ..., "type": ..., "key": true|false}, ...],
//    "tuples": [[cell, ...], ...]}
// Names, types and cells are JSON strings. Text that is valid UTF-8 is written as it is (with
// the escapes JSON requires); every byte that is not part of a valid UTF-8 sequence is written
// as the lone surrogate \udcXX, XX being the byte, so the bytes can always be recovered.
// Writes nothing for an empty catalog and changes nothing in the engine; a failed write is left
// in the stream's state for the caller to see. False when memory ran out part way (nothing is
// thrown): the stream then holds the first part.
bool writeCatalogDump(const DBEngine& engine, std::ostream& out);

// Writes the dump into `file` and puts it in place (ReplacementFile::commit); false when a
// write, the commit or memory failed, and the old file is then as it was.
bool writeDumpFile(const DBEngine& engine, ReplacementFile& file);
