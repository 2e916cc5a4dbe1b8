#pragma once

// Resource ids of the package module, shared by its code,
// zov-desktop-modvaride.rc and the translations in lang/.
#define IDS_MODULE_DISPLAY_NAME 1000
