#pragma once

#include <string>

// The task's status texts by code (0 to 60) in the selected language; codes outside the
// table give the empty string. The reference stays valid for the whole run.
const std::string& getTaskMessage(int code);

// Selects the Chinese column (true) or the English one (false). Chinese until called.
void setMessageLanguage(bool chinese);
