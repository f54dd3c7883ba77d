#pragma once

#include <istream>

class DBEngine;

// Puts the demonstration relations Food and MoarFood in the catalog.
void loadDemonstration(DBEngine& engine);

// The whole run: demonstration data, its product, then the prompt and one statement per line
// until end of input. Gives the exit status, 1 when standard output could not be written
// (statements that end the run early end it through console::endRun instead).
int runShell(std::istream& in);
