/*
 * Checks that getTaskMessage maps integer codes to text in the language picked by
 * setMessageLanguage. It reads the initial language first, then false, then true again. It relies
 * on no earlier call having changed that shared setting.
 */
#include "task/TaskMessage.h"

#include <gtest/gtest.h>

// One program per test file, so the language is still the initial one here.
TEST(TaskMessage, ChineseUntilSelectedThenEnglish)
{
    // In the initial language, codes 0 and 1 give two-byte strings, while codes 2 and 3 give the
    // same newline and space as the false language.
    EXPECT_EQ(getTaskMessage(0), "\xa1\xa3");
    EXPECT_EQ(getTaskMessage(1), "\xa3\xba");
    EXPECT_EQ(getTaskMessage(2), "\n");
    EXPECT_EQ(getTaskMessage(3), " ");
    EXPECT_EQ(getTaskMessage(50).back(), '\n');

    // From here on, false selects the texts in the table below.
    setMessageLanguage(false);
    struct
    {
        int code;
        const char* text;
    } cases[] = {
        {0, "."},
        {1, ":"},
        {2, "\n"},
        {3, " "},
        {10, "Audio video sources task is running, termiate current task before lanching a new one"},
        {28, "Successfull initialized stitching"},
        {34, "Invalid pamameters, cannot launch live stream task"},
        {36, "Sucessfully connected to stream media server"},
        {50, "Exposure correction failed\n"},
        {57, "could not write into this file, saving to hard disk task terminated"},
        {58, "Could not send data to stream media server, live stream task terminated"},
        {59, "could not finish writing into this file, saving to hard disk task terminated"},
        {60, "Frames dropped since the last report"},
        {62, "Stream media server stopped answering, live stream task terminated"},
        {63, ""},
        {-1, ""},
        {1 << 30, ""},
    };
    // Codes 63, -1 and 1 << 30 expect an empty string, so codes outside the table must not fail.
    for (const auto& c : cases)
        EXPECT_EQ(getTaskMessage(c.code), c.text) << c.code;
    // Every code from 4 to 62 needs some text, including codes the table leaves out.
    for (int code = 4; code < 63; ++code)
        EXPECT_FALSE(getTaskMessage(code).empty()) << code;

    setMessageLanguage(true);
    // Switching back to true must stop code 57 from giving the false-language text.
    EXPECT_NE(getTaskMessage(57), "could not write into this file, saving to hard disk task terminated");
    setMessageLanguage(false);
}
