/* Identifiers of the partition dialog: shared by velk.rc and the dialog procedure. */
#ifndef VELK_UI_DIALOG_IDS_H
#define VELK_UI_DIALOG_IDS_H

#define IDD_PARTITION_DIALOG 103
#define IDD_LAYOUT_DIALOG 104
#define IDC_PARTITION_LIST 1006
#define IDC_DECIMAL_NUMBERS 1007
#define IDC_CAPACITY_LABEL 1008
#define IDC_FORMAT_LABEL 1009

#endif
