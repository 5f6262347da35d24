// The output name proposed for a chosen input, worked out on the
// framework's strings: an ending of ".nds" or ".ids" in any case (the last
// four bytes) replaced by "_trim.nds" or "_trim.ids".
#ifndef VAMU_UI_TRIMMED_NAME_H
#define VAMU_UI_TRIMMED_NAME_H

#include "framework.h"

// TRUE and the proposal in `proposal` when the path ends in one of the two
// image extensions; FALSE, and `proposal` untouched, otherwise.
BOOL ProposeTrimmedName(const CString& path, CString& proposal);

#endif  // VAMU_UI_TRIMMED_NAME_H
