#pragma once

// String ids of RazozevPlugin's string table.
#define IDS_BOX_CAPTION 101
#define IDS_NOT_AUTHORIZED 110
#define IDS_UNABLE_TO_AUTHORIZE 111
