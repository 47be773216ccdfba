/*
 * Loads and saves the settings record as an XML file whose root element carries a version
 * attribute and holds four groups. Each group has its own reader, which matches child element
 * names to members and skips unknown ones, and its own writer, which writes the members in a fixed
 * order. The constructor loads the file and the destructor saves it, so member changes made while
 * the object lives reach the file when it is destroyed. Integers are stored in base 10 and
 * booleans as "1" or "0" through the small helpers below.
 */
#include "app/AppConfig.h"

#include "app/AppPaths.h"
#include "engine/log/Log.h"

#include <QDebug>
#include <QFile>
#include <QObject>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{

int readInt(QXmlStreamReader& reader)
{
    // Text that is not a base-10 number, including empty text, converts to 0, so a bad value sets
    // the member to 0 rather than keeping its default.
    return reader.readElementText().toInt(nullptr, 10);
}

bool readBool(QXmlStreamReader& reader)
{
    // Any nonzero integer reads as true; text such as "true" is not a number, reads as 0 and so
    // gives false.
    return readInt(reader) != 0;
}

void writeInt(QXmlStreamWriter& writer, const char* key, int value)
{
    writer.writeTextElement(QLatin1String(key), QString::number(value, 10));
}

void writeBool(QXmlStreamWriter& writer, const char* key, bool value)
{
    writer.writeTextElement(QLatin1String(key), value ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace

AppConfig::AppConfig()
{
    // The result is ignored: when the file is missing or rejected, the members keep their in-class
    // defaults or whatever was read before the error.
    loadConfig();
}

AppConfig::~AppConfig()
{
    // Whatever the members hold at destruction is written; a failure only reaches the log.
    saveConfig();
}

QString AppConfig::configFilePath()
{
    return programFolder() + QStringLiteral("Zentravo.conf");
}

bool AppConfig::loadConfig()
{
    QFile file(configFilePath());
    // A missing or unreadable file returns false here, before any member is touched.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;

    QXmlStreamReader reader(&file);
    if (reader.readNextStartElement())
    {
        // Both the root name and the exact version string must match; otherwise an error is raised
        // and no group is read.
        if (reader.name() == QLatin1String("Zentravo-360Video") &&
            reader.attributes().value(QLatin1String("Version")) == QLatin1String("1.0"))
        {
            // Each group reader consumes its group through the group's end element, so this loop
            // continues at the next sibling. Unknown groups are skipped whole, and a group that
            // appears twice is read twice, with the later values winning.
            while (reader.readNextStartElement())
            {
                if (reader.name() == QLatin1String("StichParam"))
                    readStichParam(reader);
                else if (reader.name() == QLatin1String("LensParam"))
                    readLensParam(reader);
                else if (reader.name() == QLatin1String("SendStream"))
                    readSendStream(reader);
                else if (reader.name() == QLatin1String("SaveLocal"))
                    readSaveLocal(reader);
                else
                    reader.skipCurrentElement();
            }
        }
        else
        {
            reader.raiseError(QObject::tr("The file is not an Zentravo-360Video version 1.0 file."));
        }
    }
    file.close();
    // Members assigned before an XML error keep their new values even though this returns false.
    return !reader.hasError();
}

bool AppConfig::readStichParam(QXmlStreamReader& reader)
{
    // readNextStartElement returns false at the group's end element, which ends the loop.
    while (reader.readNextStartElement())
    {
        // The same key names (resIndex, panoWidth and others) appear in other groups but map to
        // other members, because each group has its own reader.
        const QStringRef name = reader.name();
        if (name == QLatin1String("isZTVOCheck"))
            isZTVOCheck = readBool(reader);
        else if (name == QLatin1String("paramFilePath"))
            paramFilePath = reader.readElementText();
        else if (name == QLatin1String("Pt_filePath"))
            Pt_filePath = reader.readElementText();
        else if (name == QLatin1String("resAutoCheck"))
            stitchResAutoCheck = readBool(reader);
        else if (name == QLatin1String("resIndex"))
            stitchResIndex = readInt(reader);
        else if (name == QLatin1String("panoWidth"))
            stitchPanoWidth = readInt(reader);
        else if (name == QLatin1String("panoHeight"))
            stitchPanoHeight = readInt(reader);
        else if (name == QLatin1String("mergIndex"))
            mergIndex = readInt(reader);
        else if (name == QLatin1String("isCuda"))
            isCuda = readBool(reader);
        else
            reader.skipCurrentElement();
    }
    // Always true; parse errors show only through the reader's error state, which loadConfig
    // checks.
    return true;
}

bool AppConfig::readLensParam(QXmlStreamReader& reader)
{
    while (reader.readNextStartElement())
    {
        if (reader.name() == QLatin1String("LensType"))
            LensType = readInt(reader);
        else if (reader.name() == QLatin1String("LensFov"))
            LensFov = reader.readElementText().toFloat();
        else
            reader.skipCurrentElement();
    }
    return true;
}

bool AppConfig::readSendStream(QXmlStreamReader& reader)
{
    while (reader.readNextStartElement())
    {
        const QStringRef name = reader.name();
        if (name == QLatin1String("resIndex"))
            sendResIndex = readInt(reader);
        else if (name == QLatin1String("resAutoCheck"))
            sendResAutoCheck = readBool(reader);
        else if (name == QLatin1String("codecRateAutoCheck"))
            codecRateAutoCheck = readBool(reader);
        else if (name == QLatin1String("panoWidth"))
            sendPanoWidth = readInt(reader);
        else if (name == QLatin1String("panoHeight"))
            sendPanoHeight = readInt(reader);
        else if (name == QLatin1String("CodecQualify"))
            CodecQualify = readInt(reader);
        else if (name == QLatin1String("mcodecRate"))
            mcodecRate = readInt(reader);
        else if (name == QLatin1String("mcodecFormat"))
            mcodecFormat = readInt(reader);
        else if (name == QLatin1String("isSendData"))
            isSendData = readBool(reader);
        else if (name == QLatin1String("strAddress"))
            strAddress = reader.readElementText();
        else
            reader.skipCurrentElement();
    }
    return true;
}

bool AppConfig::readSaveLocal(QXmlStreamReader& reader)
{
    while (reader.readNextStartElement())
    {
        const QStringRef name = reader.name();
        if (name == QLatin1String("Qualify"))
            Qualify = readInt(reader);
        else if (name == QLatin1String("CodecFormat"))
            CodecFormat = readInt(reader);
        else if (name == QLatin1String("CodecRate"))
            CodecRate = readInt(reader);
        else if (name == QLatin1String("SaveFilePath"))
            SaveFilePath = reader.readElementText();
        else
            reader.skipCurrentElement();
    }
    return true;
}

bool AppConfig::saveConfig()
{
    const QString path = configFilePath();
    // Written beside the old file and renamed over it, so a failed write keeps the old
    // settings; owner-only, since the stream URL can carry a key.
    QSaveFile file(path);
    // Either failure logs the error, discards the temporary file and returns before anything is
    // written, so the old file stays as it was.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    {
        logPrintf("Error in AppConfig::saveConfig, cannot write %s: %s\n", qPrintable(path),
                  qPrintable(file.errorString()));
        file.cancelWriting();
        return false;
    }

    QXmlStreamWriter writer(&file);
    // Indents nested elements so the file can be read and edited by hand.
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Zentravo-360Video"));
    writer.writeAttribute(QStringLiteral("Version"), QStringLiteral("1.0"));
    writeStichParam(writer);
    writeLensParam(writer);
    writeSendStream(writer);
    writeSaveLocal(writer);
    writer.writeEndElement();
    writer.writeEndDocument();

    // Because of the short-circuit, a writer error skips commit; the uncommitted QSaveFile then
    // discards its temporary file and the old settings remain.
    if (writer.hasError() || !file.commit())
    {
        qDebug() << file.errorString();
        logPrintf("Error in AppConfig::saveConfig, cannot write %s: %s\n", qPrintable(path),
                  qPrintable(file.errorString()));
        return false;
    }
    return true;
}

// Written in a fixed order, although the reader accepts the keys in any order.
bool AppConfig::writeStichParam(QXmlStreamWriter& writer)
{
    writer.writeStartElement(QStringLiteral("StichParam"));
    writeBool(writer, "isZTVOCheck", isZTVOCheck);
    writer.writeTextElement(QStringLiteral("paramFilePath"), paramFilePath);
    writer.writeTextElement(QStringLiteral("Pt_filePath"), Pt_filePath);
    writeBool(writer, "resAutoCheck", stitchResAutoCheck);
    writeInt(writer, "resIndex", stitchResIndex);
    writeInt(writer, "panoWidth", stitchPanoWidth);
    writeInt(writer, "panoHeight", stitchPanoHeight);
    writeInt(writer, "mergIndex", mergIndex);
    writeBool(writer, "isCuda", isCuda);
    writer.writeEndElement();
    return true;
}

bool AppConfig::writeLensParam(QXmlStreamWriter& writer)
{
    writer.writeStartElement(QStringLiteral("LensParam"));
    writeInt(writer, "LensType", LensType);
    // Up to six significant digits: 180 is written as "180" and 185.5 as "185.5".
    writer.writeTextElement(QStringLiteral("LensFov"), QString::number(LensFov, 'g', 6));
    writer.writeEndElement();
    return true;
}

bool AppConfig::writeSendStream(QXmlStreamWriter& writer)
{
    writer.writeStartElement(QStringLiteral("SendStream"));
    writeInt(writer, "resIndex", sendResIndex);
    writeBool(writer, "resAutoCheck", sendResAutoCheck);
    writeBool(writer, "codecRateAutoCheck", codecRateAutoCheck);
    writeInt(writer, "panoWidth", sendPanoWidth);
    writeInt(writer, "panoHeight", sendPanoHeight);
    writeInt(writer, "CodecQualify", CodecQualify);
    writeInt(writer, "mcodecRate", mcodecRate);
    writeInt(writer, "mcodecFormat", mcodecFormat);
    writeBool(writer, "isSendData", isSendData);
    writer.writeTextElement(QStringLiteral("strAddress"), strAddress);
    writer.writeEndElement();
    return true;
}

bool AppConfig::writeSaveLocal(QXmlStreamWriter& writer)
{
    writer.writeStartElement(QStringLiteral("SaveLocal"));
    writeInt(writer, "Qualify", Qualify);
    writeInt(writer, "CodecFormat", CodecFormat);
    writeInt(writer, "CodecRate", CodecRate);
    writer.writeTextElement(QStringLiteral("SaveFilePath"), SaveFilePath);
    writer.writeEndElement();
    return true;
}
