#pragma once

// Resource ids of the launcher, shared by its code, launcher.rc and the
// translations in lang/.
#define IDS_LAUNCH_FAILED_CAPTION 100
#define IDS_INVALID_LAUNCH_URI 101
#define IDS_ENCODING_ERROR 102
#define IDS_INTERNAL_PIPE_ERROR 103
#define IDS_CLIENT_NOT_RUNNING 104
#define IDS_UNPARSABLE_RESPONSE 105
#define IDS_FAILED_TO_LAUNCH 106
#define IDS_UNKNOWN_PACKAGE 107
