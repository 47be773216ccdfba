#pragma once

#include "engine/params/PhotoParam.h"

#include <QString>

class QXmlStreamReader;
class QXmlStreamWriter;

// The desktop application's settings record, kept in "Zentravo.conf" in the program folder.
// The main window holds the one instance: its construction loads the file, its destruction
// saves it. Pages and wizards read and write the members directly (GUI thread only).
//
// Members that share a key name in different groups of the file carry the group in their
// name: stitch* (StichParam) and send* (SendStream). Members without a key are not saved
// and start at their default in every run.
class AppConfig
{
public:
    // Every member at its default, then loadConfig.
    AppConfig();
    // saveConfig.
    ~AppConfig();
    AppConfig(const AppConfig&) = delete;
    AppConfig& operator=(const AppConfig&) = delete;

    // Reads the file into the members; true when the XML reader ends without error. A missing
    // file, a wrong root or version leaves the members as they are.
    bool loadConfig();
    // Writes every saved member, atomically and readable by the owner only; false (and one
    // line in the program log) when the file cannot be written.
    bool saveConfig();

    // One reader and one writer per group; each returns true.
    bool readStichParam(QXmlStreamReader& reader);
    bool readLensParam(QXmlStreamReader& reader);
    bool readSendStream(QXmlStreamReader& reader);
    bool readSaveLocal(QXmlStreamReader& reader);
    bool writeStichParam(QXmlStreamWriter& writer);
    bool writeLensParam(QXmlStreamWriter& writer);
    bool writeSendStream(QXmlStreamWriter& writer);
    bool writeSaveLocal(QXmlStreamWriter& writer);

    // Path of the settings file: programFolder() + "Zentravo.conf".
    static QString configFilePath();

    // StichParam
    bool isZTVOCheck = false;     // own parameter file (true) or PTGui project (false)
    QString paramFilePath;        // own-format parameter file
    QString Pt_filePath;          // PTGui project file
    int stitchPanoWidth = 2048;   // StichParam/panoWidth
    int stitchPanoHeight = 1024;  // StichParam/panoHeight
    int mergIndex = 1;            // 0 linear, 1 multi-band blending
    bool stitchResAutoCheck = true; // StichParam/resAutoCheck
    bool isCuda = true;
    int stitchResIndex = 1;       // StichParam/resIndex: 0 1440x720, 1 2048x1024, 2 3072x1536, 3 4096x2048
    int stitchedWidth = 2048;     // not saved: size with which stitching last started
    int stitchedHeight = 1024;    // not saved

    // SendStream
    int sendResIndex = 0;         // SendStream/resIndex: 0 full, 1 half, 2 quarter, 3 eighth
    bool sendResAutoCheck = true; // SendStream/resAutoCheck
    bool codecRateAutoCheck = false;
    int livePanoType = 0;         // not saved
    int sendPanoWidth = 2048;     // SendStream/panoWidth
    int sendPanoHeight = 1024;    // SendStream/panoHeight
    int CodecQualify = 1;         // 0 "fast", 1 "medium", 2 "slow"
    int mcodecRate = 2048;        // kbit/s
    int mcodecFormat = 1;         // 0 "h264", 1 "h264_qsv", 2 "nvenc_h264"
    QString strAddress = QStringLiteral("rtsp://127.0.0.1:554/test.sdp");
    bool isSendData = true;

    // SaveLocal
    int diskPanoType = 0;         // not saved
    int Qualify = 1;              // as CodecQualify
    int CodecFormat = 1;          // as mcodecFormat
    int CodecRate = 8196;         // kbit/s
    QString SaveFilePath;

    // LensParam
    int LensType = SettingsLensTypeCircleFisheye; // a SettingsLensType
    float LensFov = 180;
};
