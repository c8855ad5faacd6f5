// The console around a run: width for the banner rule.
#pragma once

namespace morvarest::cli {

// Columns of the terminal on standard output, or 0 when it cannot be read.
int ConsoleWidth();

}  // namespace morvarest::cli
