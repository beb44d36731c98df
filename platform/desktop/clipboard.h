// The desktop's clipboard (the X11 CLIPBOARD selection). xclip takes the text and keeps offering
// it to other applications after this call returns, as the clipboard owner.
//
// Threading: any thread; blocks until xclip has taken the text.
// Errors: false (and nothing on the clipboard) when xclip cannot run or there is no display.
#pragma once

#include <string>

namespace platform {

bool copyTextToClipboard(const std::string& text);

}  // namespace platform
