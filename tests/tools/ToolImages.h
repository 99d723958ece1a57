#pragma once
// Tool-definition files the simulator knows by their part numbers, for
// ndi-track's --rom and --marker.
#include <ndisim/Scenario.h>

#include "tool_image.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace tracktest {

// A file in dir for each of the scenario's tools, each passed with option as
// NAME=FILE, or as FILE alone when not named.
inline QStringList toolFiles(const ndisim::Scenario& scenario, const QTemporaryDir& dir,
                             const QString& option, bool named)
{
    QStringList args;
    for (const ndisim::ToolDescription& tool : scenario.tools) {
        const std::string path =
            dir.filePath(QString::fromStdString(tool.partNumber + ".rom")).toStdString();
        testkit::writeToolImage(path, tool.partNumber);
        args << option << QString::fromStdString(named ? tool.name + "=" + path : path);
    }
    return args;
}

}  // namespace tracktest
