// Resource ids shared by Veltrane.rc and the code that loads the resources.
// Kept free of any include so the resource compiler and C++ both read it.
#ifndef VELTRANE_RESOURCES_RESOURCE_H
#define VELTRANE_RESOURCES_RESOURCE_H

// The control panel's skin: 580 x 233, 8 bits per pixel with a palette.
#define IDB_SKIN 111

// The property page's dialog: a child dialog without controls, 333 x 143
// dialog units, which the panel paints entirely.
#define IDD_PROPERTY_PAGE 104

// The page's title string. The module carries no string table, so loading it
// yields the empty string and hosts show the page under the filter's name.
#define IDS_PAGE_TITLE 1

#endif
