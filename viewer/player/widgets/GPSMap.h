// The map view: a web view showing map.html (a road map with one marker), and the bridge that calls a
// function of the loaded page by name with number arguments. The page's contract: initialize () builds
// the map in the element map_canvas at (-34.397, 120.844), zoom 15, with one marker, or shows "Cannot
// connect to map data"; setPos (lat, lng) moves the marker and centres the map. UI thread only.
#pragma once

#include <QString>
#include <QTimer>
#include <QWebEngineView>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWebEngineLoadingInfo;

class GPSMap : public QWebEngineView {
    Q_OBJECT
public:
    explicit GPSMap(QWidget* parent = nullptr);
    ~GPSMap() override;

    // Makes the view a child of parent at the rectangle.
    bool Create(const QString& windowName, const QRect& rect, QWidget* parent, int id);
    // Loads the page from a file, or loads it again. Script calls made while a load is under way wait
    // for the end of the load that leaves the page standing (see CallScript).
    void Navigate(const std::string& pagePath);
    void Refresh();
    // How long calls wait for the engine to report a load asked for. A navigation the engine drops
    // brings no report at all; past this time the calls stop waiting for it.
    void SetLoadReportTimeout(std::chrono::milliseconds timeout) { m_loadReportTimer.setInterval(timeout); }

    // Calls the page function name with the arguments, each text read as a number the way wcstod
    // reads it (a text that is not a number is 0). FALSE, with nothing sent, when the PC is not
    // connected, the name is not a plain script name, or no page was ever asked for (Navigate); TRUE
    // once the call is on its way to the page. The call runs asynchronously: the page's own answer
    // (whether the function exists and ran) comes afterwards with scriptCalled, exactly once per TRUE.
    // While the page loads, the call waits and is made once the load has ended; a newer call of the
    // same function replaces a waiting one, which is then answered as not run. Whatever the engine
    // makes of the loads asked for (one replaced by the next, a reload folded into a running load or
    // started only after it, a load that fails, a load dropped without a report), the newest call of
    // each function made after the last load was asked for reaches the page that stays.
    bool CallScript(const std::string& function, const std::vector<std::string>& arguments);

    // Whether the PC is connected: the system's reachability answer (an unknown answer counts as
    // connected). Replaceable so the offline path can be shown without taking the machine offline.
    using ConnectedProbe = std::function<bool()>;
    void SetConnectedProbe(ConnectedProbe probe) { m_connected = std::move(probe); }
    static bool SystemConnected();

    // The number a text reaches the page as: wcstod's reading, not-a-number and infinities included.
    static double ScriptNumber(const std::string& text);
    // The script source of a call, numbers written in full precision; empty for a bad name.
    static QString ScriptCall(const std::string& function, const std::vector<double>& arguments);

signals:
    void scriptCalled(QString function, bool ran);

private:
    struct WaitingCall {
        QString name;
        QString script;
        bool answered = false; // made once already, in a page that was then replaced
    };

    bool LoadUnderWay() const;
    void AskForLoad();
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void OnLoadEnded();
    void RunScript(const WaitingCall& call);
    // Keeps the call as the newest of its function in list; the one it replaces is returned.
    static std::optional<WaitingCall> KeepNewest(std::vector<WaitingCall>& list, WaitingCall call);

    ConnectedProbe m_connected;
    // A load was asked for and the engine has reported neither its start nor the end of a load. The
    // engine reports a load as under way only a little after it was asked for, and a reload asked
    // during a load is mostly folded into that load: no start of its own, one end for both.
    // The engine may also drop a navigation without any report; m_loadReportTimer bounds the wait.
    bool m_loadAsked = false;
    QTimer m_loadReportTimer;
    // Calls made while the page loads, oldest first, at most one per function.
    std::vector<WaitingCall> m_waiting;
    // The newest call per function made since the last load was asked for and its page stood. A reload
    // asked during a load sometimes starts only after that load has ended, unasked as far as the
    // engine's reports go: these calls ran in the page it replaces and are made again in the new one.
    std::vector<WaitingCall> m_madeSinceLoad;
    // Cleared when the view ends; the answers of script calls check it before they reach the view.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
