// The browser tab's icon at /favicon.ico: a crescent moon on the night sky,
// drawn once in code so no binary file is kept beside the page.
#ifndef PLIM_ALPACA_FAVICON_H
#define PLIM_ALPACA_FAVICON_H

#include <string>

// The bytes of a 32x32 icon file (one 32-bit image with its mask).
const std::string& FaviconIco();

#endif
