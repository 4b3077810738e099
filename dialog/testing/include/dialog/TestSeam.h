// What only tests do to the dialog logic: show a banner text of their own choosing, past the
// rule that keeps an upload's failure shown, as the job's own threads do.
#pragma once

#include <dialog/DialogLogic.h>

#include <string>
#include <utility>

namespace Dialog {

struct TestSeam {
    // Any thread: on the window's thread the window shows `text` before this returns; from
    // another, after whatever was posted before it.
    static void SetStatus(DialogLogic& logic, std::string text) {
        logic.SetStatus(std::move(text));
    }
};

} // namespace Dialog
