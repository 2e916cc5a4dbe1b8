#pragma once

// String ids of the status-text library zadarevude-ve.dll, an outside
// library whose stand-in is built from zadarevude-ve.rc: the text of status
// code c is string IDS_STATUS_TEXT_FIRST + c, in English.
#define IDS_STATUS_TEXT_FIRST 1
