// The map view: a web view showing map.html (a road map with one marker), and the bridge that calls a
// function of the loaded page by name with number arguments. The page's contract: initialize () builds
// the map in the element map_canvas at (-34.397, 120.844), zoom 15, with one marker, or shows "Cannot
// connect to map data"; setPos (lat, lng) moves the marker and centres the map. UI thread only.
#pragma once

#include <QString>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class GPSMap : public QWebEngineView {
    Q_OBJECT
public:
    explicit GPSMap(QWidget* parent = nullptr);
    ~GPSMap() override;

    // Makes the view a child of parent at the rectangle.
    bool Create(const QString& windowName, const QRect& rect, QWidget* parent, int id);
    // Loads the page from a file, or loads it again. Script calls made while a load is under way wait
    // for its end (see CallScript).
    void Navigate(const std::string& pagePath);
    void Refresh();

    // Calls the page function name with the arguments, each text read as a number the way wcstod
    // reads it (a text that is not a number is 0). FALSE, with nothing sent, when the PC is not
    // connected, the name is not a plain script name, or no page was ever asked for (Navigate); TRUE
    // once the call is on its way to the page. The call runs asynchronously: the page's own answer
    // (whether the function exists and ran) comes afterwards with scriptCalled, exactly once per TRUE.
    // While the page loads, the call waits and is made once the load has ended; a newer call of the
    // same function replaces a waiting one, which is then answered as not run.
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
    bool LoadUnderWay() const;
    void RunScript(const QString& name, const QString& script);
    void OnLoadFinished();

    struct WaitingCall {
        QString name;
        QString script;
    };
    ConnectedProbe m_connected;
    // A load was asked for and has not started yet. The page's own loading state comes from the
    // engine a little later, and a call made in that gap would run in the document being replaced.
    bool m_loadAsked = false;
    // Calls made while the page loads, oldest first, at most one per function.
    std::vector<WaitingCall> m_waiting;
    // Cleared when the view ends; the answers of script calls check it before they reach the view.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
