#pragma once

// Resource ids of translation-faults.dll that a program built on it would
// load, for the check that every loaded id exists in every language. Some
// are missing on purpose: the check must name exactly these.
#define IDS_FAULT_OPEN 100
#define IDS_FAULT_PLAIN 102     // missing in German
#define IDS_FAULT_PLANTED 105   // in no language
#define IDD_FAULT_FORM 200
#define IDH_FAULT_PAGE 401      // missing in German
#define IDI_FAULT_ICON 500      // no icon carries it
