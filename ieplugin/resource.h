#pragma once

// Resources of zov-desktop-ieplugin.
#define IDS_PROJNAME 100
#define IDR_RAZOZEVAGENTFINDER 101
#define IDR_RAZOZEVFINDER 102
