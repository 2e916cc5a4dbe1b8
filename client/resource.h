// Resource ids of the tray client rev-evodize-rivudi: its icons, dialogs,
// HTML pages, strings, menu commands and controls. Included by the client's
// .rc files and by its code; the translations use the same ids.
#pragma once

// Icons. IDI_TRAY is also the tray icon's identifier within its window.
#define IDI_DOVUZOR 2000
#define IDI_TRAY 2001

// The tray window class's menu, named by id. No menu resource carries it, so
// the window has none: the tray menu is built afresh each time it is shown.
#define IDR_TRAY_CLASS_MENU 1002

// Menu commands of the tray menu.
#define IDM_STATUS 3001
#define IDM_EXIT 3002
#define IDM_CONNECT 3003
#define IDM_LOGIN 3004
#define IDM_LOGOUT 3005
#define IDM_UNLINK 3006
#define IDM_ABOUT 3007
#define IDM_HELP 3008
#define IDM_PORTAL 3009
#define IDM_CHECK_UPDATE 3010
#define IDM_INSTALL_UPDATE 3011

// Dialog templates and their controls. Labels that the code never touches carry IDC_STATIC.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
#define IDD_SERVER 4000
#define IDC_SERVER_PROMPT 4001
#define IDC_SERVER_URL 4002
#define IDC_SERVER_ICON 4003
#define IDC_SERVER_STATUS 4004

#define IDD_LOGIN 4100

#define IDD_ABOUT 4200
#define IDC_ABOUT_COLLECT 4201
#define IDC_ABOUT_VERSION 4202
#define IDC_ABOUT_USER 4203
#define IDC_ABOUT_SERVER 4204
#define IDC_ABOUT_LEGAL 4205
#define IDC_ABOUT_PRIVACY 4206
#define IDC_ABOUT_LICENSE 4207

#define IDD_CREDENTIALS 4300
#define IDC_CREDENTIALS_USER 4301
#define IDC_CREDENTIALS_PASSWORD 4302
#define IDC_CREDENTIALS_USER_LABEL 4303
#define IDC_CREDENTIALS_PASSWORD_LABEL 4304
#define IDC_CREDENTIALS_PROMPT 4305

// HTML pages (resource type 23, RT_HTML).
#define IDH_LICENSE 1320
#define IDH_PRIVACY 1321
#define IDH_LOGIN_ERROR 1322

// Strings: installer notifications.
#define IDS_PACKAGE_ERROR 1100
#define IDS_PACKAGE_INSTALLED 1110
#define IDS_INSTALLED_X 1111
#define IDS_INSTALL_FAILED_X 1112
#define IDS_PACKAGE_UPDATED 1120
#define IDS_UPDATED_X 1121
#define IDS_UPDATE_FAILED_X 1122
#define IDS_PACKAGE_UNINSTALLED 1130
#define IDS_UNINSTALLED_X 1131
#define IDS_UNINSTALL_FAILED_X 1132
#define IDS_PACKAGE_REPAIRED 1134
#define IDS_REPAIRED_X 1135
#define IDS_REPAIR_FAILED_X 1136
#define IDS_INSTALLED_N_OF_M_TITLE 1140
#define IDS_INSTALLED_N_OF_M 1141
#define IDS_MODULE_UNSUPPORTED_TITLE 1144
#define IDS_MODULE_UNSUPPORTED 1145

// Strings: session states, diagnostics and crash boxes.
#define IDS_NO_SERVER 1150
#define IDS_NO_SERVER_TEXT 1151
#define IDS_CONNECTED 1152
#define IDS_CONNECTED_TEXT 1153
#define IDS_LOGIN_IN_PROGRESS 1154
#define IDS_LOGIN_IN_PROGRESS_TEXT 1155
#define IDS_LOGGED_IN 1156
#define IDS_LOGGED_IN_TEXT 1157
#define IDS_DIAGNOSTICS_ERROR 1158
#define IDS_DIAGNOSTICS_ERROR_TEXT 1159
#define IDS_DIAGNOSTICS_READY 1160
#define IDS_DIAGNOSTICS_READY_TEXT 1161
#define IDS_CRASH_DUMP_WRITTEN 1162
#define IDS_CRASH_NO_DUMP 1163
#define IDS_UNAUTHORIZED 1168
#define IDS_UNAUTHORIZED_TEXT 1169
#define IDS_UNREACHABLE 1170
#define IDS_UNREACHABLE_TEXT 1171

// Strings: the tray menu.
#define IDS_MENU_EXIT 1200
#define IDS_MENU_CONNECT 1201
#define IDS_MENU_LOGIN 1202
#define IDS_MENU_LOGOUT 1203
#define IDS_MENU_UNLINK 1204
#define IDS_MENU_ABOUT 1205
#define IDS_MENU_HELP 1206
#define IDS_MENU_PORTAL 1207
#define IDS_SYNCING_N 1208
#define IDS_NEXT_SYNC_SECONDS 1209
#define IDS_NEXT_SYNC_MINUTES 1210
#define IDS_NEXT_SYNC_HOURS 1211
#define IDS_NEXT_SYNC_SCHEDULED 1212
#define IDS_SYNC_CALCULATING 1213
#define IDS_MENU_LOGIN_IN_PROGRESS 1214
#define IDS_SYNC_DISABLED 1215

// Strings: the sign-in window, the server dialog, the certificate question.
#define IDS_LOGIN_TITLE 1240
#define IDS_VALIDATING_SERVER 1250
#define IDS_INVALID_SERVER_NAME 1251
#define IDS_INVALID_SERVER 1252
#define IDS_SERVER_URL_ERROR 1253
#define IDS_SERVER_PROMPT 1254
#define IDS_SERVER_TITLE 1255
#define IDS_CERT_QUESTION 1280
#define IDS_CERT_PROBLEM 1281
#define IDS_CERT_SITE 1282
#define IDS_CERT_TITLE 1283

// Strings: the About dialog and the updater.
#define IDS_LEGAL_NOTICE 1300
#define IDS_UPDATES_NOT_AVAILABLE 1350
#define IDS_UPDATE_AVAILABLE 1351
#define IDS_UPDATE_AVAILABLE_VERSION 1352
#define IDS_UP_TO_DATE 1353
#define IDS_UPDATES_DISABLED 1354
#define IDS_MENU_CHECK_UPDATE 1356
#define IDS_MENU_INSTALL_UPDATE 1357
#define IDS_CREDENTIALS_TITLE 4306
