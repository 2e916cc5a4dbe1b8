#pragma once

// Resource ids of zov-desktop-ca.
#define IDV_ZOV_DESKTOP_CA 1
