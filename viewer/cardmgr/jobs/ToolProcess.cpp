#include "ToolProcess.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <chrono>

namespace {

constexpr int kPollMs = 100;
constexpr int kTerminateWaitMs = 3000;
constexpr qsizetype kMaxCollectedBytes = 4 << 20; // what a tool may print before the rest is dropped

std::string LineText(QByteArray line) {
    while (!line.isEmpty() && (line.endsWith('\n') || line.endsWith('\r')))
        line.chop(1);
    return line.toStdString();
}

// "60 s", or "300 ms" for a time-out of less than a whole second.
std::string DurationText(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

} // namespace

std::string ToolProcess::Result::Describe(const std::string& program) const {
    if (!error.empty())
        return error;
    std::string text = errorOutput;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (!text.empty())
        return program + ": " + text;
    return program + " ended with exit code " + std::to_string(exitCode);
}

std::string ToolProcess::FindTool(const std::string& program) const {
    const QString name = QString::fromStdString(program);
    if (!m_toolFolders.empty()) {
        QStringList folders;
        for (const std::string& f : m_toolFolders)
            folders << QString::fromStdString(f);
        return QStandardPaths::findExecutable(name, folders).toStdString();
    }
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin"});
    return path.toStdString();
}

ToolProcess::Result ToolProcess::Run(const std::string& program, const std::vector<std::string>& args,
                                     const LineCallback& onLine, const StopRequested& stopRequested,
                                     int timeoutMs) const {
    Result result;
    const std::string path = FindTool(program);
    if (path.empty()) {
        result.error = program + " was not found: install the package that provides it (dosfstools for "
                                 "fsck.fat and fatlabel, mtools for mcopy and mmd).";
        return result;
    }
    QStringList arguments;
    for (const std::string& a : args)
        arguments << QString::fromStdString(a);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C");
    for (const auto& [name, value] : m_environment)
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    if (onLine)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(path), arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        result.error = program + " could not be started: " + process.errorString().toStdString();
        return result;
    }
    result.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

    QByteArray output;
    QByteArray errors;
    const auto drain = [&](bool all) {
        if (onLine) {
            while (process.canReadLine())
                onLine(LineText(process.readLine()));
            if (all) {
                const QByteArray rest = process.readAll();
                if (!rest.isEmpty())
                    onLine(LineText(rest));
            }
            return;
        }
        const QByteArray out = process.readAllStandardOutput();
        if (output.size() < kMaxCollectedBytes)
            output += out;
        const QByteArray err = process.readAllStandardError();
        if (errors.size() < kMaxCollectedBytes)
            errors += err;
    };
    while (process.state() != QProcess::NotRunning) {
        const bool stop = stopRequested && stopRequested();
        const bool late = !stop && timeoutMs > 0 && std::chrono::steady_clock::now() >= deadline;
        if (stop || late) {
            result.cancelled = stop;
            result.timedOut = late;
            process.terminate();
            if (!process.waitForFinished(kTerminateWaitMs)) {
                process.kill();
                process.waitForFinished(-1);
            }
            break;
        }
        process.waitForReadyRead(kPollMs);
        drain(false);
    }
    drain(true);
    result.output = output.toStdString();
    result.errorOutput = errors.toStdString();
    result.exitedNormally = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    if (result.timedOut)
        result.error = program + " did not finish within " + DurationText(timeoutMs) + " and was ended";
    else if (!result.exitedNormally && !result.cancelled)
        result.error = program + " ended abnormally: " + process.errorString().toStdString();
    return result;
}
