// What a view shows of a whole run besides the progress window: errors, and
// the end of the run. The terminal view (with its silent form) and the window
// view implement it; main chooses one.
#pragma once

#include <string>

#include "app/Unit1.h"

class TJobView : public TForm1View {
public:
    // Before the job starts: a view with windows shows them here.
    virtual void Open(TForm1&) {}
    // An error that ended or refused the job. Every view writes it to
    // standard error as "kofferix: PATH: message."; a view may show it too.
    virtual void ShowError(const std::string& Path, const std::string& Message);
    // An entry or file that failed while the rest of the job went on: on
    // standard error, like any error.
    virtual void ShowEntryError(const std::string& Path, const std::string& Message) {
        ShowError(Path, Message);
    }
    // The run is over with this exit status; returns when the view is done
    // (a window may stay open for a person who is there).
    virtual void Finish(int /*Status*/) {}

    // "PATH: message.", names escaped; ShowError writes it after "kofferix: ".
    static std::string ErrorText(const std::string& Path, const std::string& Message);
};
