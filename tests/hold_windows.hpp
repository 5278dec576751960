// Another program holding a file open, through the hold_file helper, as antivirus, indexers,
// backup and sync tools do on Windows.
#pragma once

#include <string>

#include <io.h>
#include <windows.h>

#include "process.hpp"

// Starts hold_file on dir's file name, sharing what share names (r, w, d together, or none),
// for milliseconds; returns once it holds the file.
inline child hold(const temp_dir& dir, const std::string& name, const std::string& share,
                  const std::string& milliseconds = "60000") {
    child holder = start(HOLD_FILE_PATH, {"hold_file", name, milliseconds, share}, {dir.path()});
    char said[4] = {};
    require(_read(holder.out, said, sizeof said) == sizeof said &&
                std::string(said, sizeof said) == "held",
            "hold_file did not hold " + name);
    return holder;
}

// Ends a holder at once, whatever it was told, and collects it.
inline void release(child& holder) {
    TerminateProcess(static_cast<HANDLE>(holder.process), 0);
    finish(holder);
}
