#pragma once

#include <string>

// Codes of the status texts.
enum TaskMessageCode
{
    MsgFullStop = 0,
    MsgColon = 1,
    MsgNewLine = 2,
    MsgSpace = 3,
    MsgParamCheckFailed = 4,
    MsgStitchInitFailed = 5,
    MsgOpenVideosFailed = 6,
    MsgCreatePanoVideoFailed = 7,
    MsgWritePanoVideoFailed = 8,
    MsgStitchFrameFailed = 9,
    MsgSourcesRunning = 10,
    MsgVideoSourcesRunning = 11,
    MsgVideoUrlsEmpty = 12,
    MsgVideoSourcesDiffer = 13,
    MsgOpenVideoSourcesFailed = 14,
    MsgVideoSourcesOpened = 15,
    MsgVideoSourcesLaunched = 16,
    MsgVideoSourcesFinished = 17,
    MsgVideoSourcesClosed = 18,
    MsgAudioSourceRunning = 19,
    MsgAudioUrlEmpty = 20,
    MsgOpenAudioSourceFailed = 21,
    MsgAudioSourceOpened = 22,
    MsgAudioSourceLaunched = 23,
    MsgAudioSourceFinished = 24,
    MsgAudioSourceClosed = 25,
    MsgStitchNoSources = 26,
    MsgStitchRunning = 27,
    MsgStitchInitialized = 28,
    MsgStitchLaunched = 29,
    MsgStitchFinished = 30,
    MsgLiveNoSources = 31,
    MsgLiveNoStitch = 32,
    MsgLiveRunning = 33,
    MsgLiveBadParams = 34,
    MsgLiveLaunchFailed = 35,
    MsgLiveConnected = 36,
    MsgLiveLaunched = 37,
    MsgLiveFinished = 38,
    MsgLiveDisconnected = 39,
    MsgSaveNoSources = 40,
    MsgSaveNoStitch = 41,
    MsgSaveRunning = 42,
    MsgSaveBadParams = 43,
    MsgSaveLaunched = 44,
    MsgSaveFinished = 45,
    MsgExposureNoSources = 46,
    MsgExposureNoStitch = 47,
    MsgExposureLiveRunning = 48,
    MsgExposureSaveRunning = 49,
    MsgExposureFailed = 50,
    MsgVideoSourceLost = 51,
    MsgAudioSourceLost = 52,
    MsgSendFailedAll = 53,
    MsgFileOpenFailed = 54,
    MsgFileBegan = 55,
    MsgFileFinished = 56,
    MsgFileWriteFailed = 57,
    MsgLiveSendFailed = 58,
    MsgFileFinishFailed = 59,
    MsgFramesDropped = 60,
    MsgLiveEndedWithError = 61,
    MsgServerNotAnswering = 62,
};

// The task's status texts by code (0 to 62) in the selected language; codes outside the
// table give the empty string. The reference stays valid for the whole run.
const std::string& getTaskMessage(int code);

// Selects the Chinese column (true) or the English one (false). Chinese until called.
void setMessageLanguage(bool chinese);
