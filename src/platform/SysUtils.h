// File system, clock, text and process services of the platform, over POSIX.
// The engine never calls the C library's file functions itself; it calls
// these. This header gathers them; each concept has its own file.
#pragma once

#include "platform/DosTime.h"         // DOS dates and file times
#include "platform/FileAttributes.h"  // DOS attribute bits <-> POSIX modes
#include "platform/FileSearch.h"      // directory search by pattern and mask
#include "platform/Files.h"           // files by name, temp files, free space
#include "platform/Paths.h"           // path names and the current directory
#include "platform/Process.h"         // command line, own file
#include "platform/Text.h"            // case folding, Format
