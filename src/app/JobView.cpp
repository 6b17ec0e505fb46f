/*
 * Formats an error as escaped path and message (the message after WithFullStop) and writes it to
 * standard error after "kofferix: "; an empty path leaves out its prefix.
 */
#include "app/JobView.h"

#include "app/EscapedName.h"
#include "platform/Console.h"

std::string TJobView::ErrorText(const std::string& Path, const std::string& Message) {
    // Every name escaped: a message may carry names too.
    const std::string where = Path.empty() ? std::string() : EscapedName(Path) + ": ";
    return where + EscapedName(WithFullStop(Message));
}

void TJobView::ShowError(const std::string& Path, const std::string& Message) {
    WriteStdErr("kofferix: " + ErrorText(Path, Message) + "\n");
}
