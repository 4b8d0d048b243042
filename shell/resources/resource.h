// Identifiers of the program's resources (resource script and C++ alike).
// Parts of the program that bring resources of their own put their identifiers
// in ids/<part>.h; every such file is included here (resource_parts.h is
// generated from that folder).
#pragma once

// Strings.
#define IDS_SERVICE_NAME 101
#define IDS_TRAY_TOOLTIP 102
#define IDS_ERROR_CAPTION 103
#define IDS_ERROR_CODE 104
#define IDS_BALLOON_TITLE 105
#define IDS_SERVICE_DISPLAY_NAME 107
#define IDS_SERVICE_DESCRIPTION 108
#define IDS_SERVICE_STARTED 114
#define IDS_SERVICE_STOPPED 115
#define IDS_NOTEPAD_NOT_STARTED 116
#define IDS_WEB_APPLICATION_NOT_OPENED 117
#define IDS_ABOUT_WARNING 56842
#define IDS_CLOSING_IN 57216
#define IDS_PRODUCT_INFORMATION 57343

// The program's icon.
#define IDI_MIROVANE 201

// About dialog and its controls.
#define IDD_ABOUT 56832
#define IDC_ABOUT_ICON 56833
#define IDC_ABOUT_NAME 56834
#define IDC_ABOUT_PRODUCT_VERSION 56835
#define IDC_ABOUT_MODULE_VERSION 56836
#define IDC_ABOUT_WEB_LABEL 56837
#define IDC_ABOUT_WEB_LINK 56838
#define IDC_ABOUT_EMAIL_LABEL 56839
#define IDC_ABOUT_EMAIL_LINK 56840
#define IDC_ABOUT_WARNING 56842

#include "resource_parts.h"
