#pragma once

// Resource ids of the package plug-in, shared by its code, qyxplugin.rc and
// the translations in lang/.
#define IDS_AUTHORIZATION_REFUSED 100
