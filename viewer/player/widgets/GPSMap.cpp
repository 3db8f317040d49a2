#include "GPSMap.h"

#include <QNetworkInformation>
#include <QRegularExpression>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineSettings>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <memory>

namespace {

// A load is reported as started within moments of being asked for, also on a busy machine; a call
// held far longer than that waits for a load that will never come.
constexpr std::chrono::seconds kLoadReportTimeout(10);

// The "C" locale for reading numbers, whatever locale the program runs in.
locale_t NumberLocale() {
    struct Free {
        void operator()(locale_t l) const { freelocale(l); }
    };
    static const std::unique_ptr<std::remove_pointer_t<locale_t>, Free> c(newlocale(LC_ALL_MASK, "C", nullptr));
    return c.get();
}

QString ScriptNumberText(double v) {
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return QString::number(v, 'g', 17);
}

} // namespace

GPSMap::GPSMap(QWidget* parent) : QWebEngineView(parent), m_connected(&GPSMap::SystemConnected) {
    // The page loads its map library from the files beside it and runs no script from elsewhere; a page
    // loaded from a file needs both switches to read that library and to show the tile server's pictures.
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    connect(page(), &QWebEnginePage::loadingChanged, this, &GPSMap::OnLoadingChanged);
    // Any end of a load, and the end of the page's renderer, end the wait for an asked load as well.
    connect(page(), &QWebEnginePage::loadFinished, this, [this](bool) { OnLoadEnded(); });
    connect(page(), &QWebEnginePage::renderProcessTerminated, this, [this] { OnLoadEnded(); });
    // A load dropped without a report: the held calls go to the page that stands, or with the end of
    // the load then under way.
    m_loadReportTimer.setSingleShot(true);
    m_loadReportTimer.setInterval(kLoadReportTimeout);
    connect(&m_loadReportTimer, &QTimer::timeout, this, &GPSMap::OnLoadEnded);
}

GPSMap::~GPSMap() {
    // Script answers still on their way arrive while the page ends, after this part of the view has
    // gone: they must find it gone.
    *m_alive = false;
}

bool GPSMap::Create(const QString& windowName, const QRect& rect, QWidget* parent, int id) {
    setParent(parent);
    setWindowTitle(windowName);
    setObjectName(QString::number(id));
    setGeometry(rect);
    show();
    return true;
}

void GPSMap::Navigate(const std::string& pagePath) {
    AskForLoad();
    load(QUrl::fromLocalFile(QString::fromStdString(pagePath)));
}

void GPSMap::Refresh() {
    AskForLoad();
    reload();
}

void GPSMap::AskForLoad() {
    m_loadAsked = true;
    m_loadReportTimer.start();
    // The page asked for starts afresh: what ran in the one it replaces is not made again.
    m_madeSinceLoad.clear();
}

bool GPSMap::LoadUnderWay() const {
    return m_loadAsked || page()->isLoading();
}

void GPSMap::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
    if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus) {
        OnLoadEnded();
        return;
    }
    if (!m_loadAsked) {
        // A load nobody asked for since the last one ended: a reload asked during that load, started
        // only now. The calls made in the page it replaces wait for the new page, unless a newer call
        // of the same function is already waiting.
        std::vector<WaitingCall> made;
        made.swap(m_madeSinceLoad);
        for (WaitingCall& call : made) {
            call.answered = true;
            const bool newerWaits = std::any_of(m_waiting.begin(), m_waiting.end(),
                                                [&call](const WaitingCall& w) { return w.name == call.name; });
            if (!newerWaits)
                m_waiting.push_back(std::move(call));
        }
    }
    m_loadAsked = false;
    m_loadReportTimer.stop();
}

void GPSMap::OnLoadEnded() {
    // A load asked for during this one was folded into it, or starts after it (OnLoadingChanged).
    m_loadAsked = false;
    m_loadReportTimer.stop();
    // A load that was replaced by a newer one may end while the newer one runs; the calls wait for the
    // page that stays.
    if (page()->isLoading())
        return;
    // The page's load handler (initialize) has run by now, so the calls find the map built.
    std::vector<WaitingCall> calls;
    calls.swap(m_waiting);
    for (const WaitingCall& call : calls)
        RunScript(call);
}

bool GPSMap::SystemConnected() {
    // One attempt to load a reachability backend; a machine without one stays without.
    static const bool loaded = QNetworkInformation::instance() != nullptr ||
                               QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    (void)loaded;
    const QNetworkInformation* info = QNetworkInformation::instance();
    // Without a backend the answer is unknown; the map then tries.
    return info == nullptr || info->reachability() != QNetworkInformation::Reachability::Disconnected;
}

double GPSMap::ScriptNumber(const std::string& text) {
    return strtod_l(text.c_str(), nullptr, NumberLocale());
}

QString GPSMap::ScriptCall(const std::string& function, const std::vector<double>& arguments) {
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
    const QString name = QString::fromStdString(function);
    if (!plainName.match(name).hasMatch())
        return {};
    QStringList numbers;
    for (double v : arguments)
        numbers << ScriptNumberText(v);
    return QStringLiteral("(function () { if (typeof window.%1 !== 'function') { return false; } "
                          "try { window.%1(%2); return true; } catch (e) { return false; } })()")
        .arg(name, numbers.join(QStringLiteral(", ")));
}

bool GPSMap::CallScript(const std::string& function, const std::vector<std::string>& arguments) {
    if (m_connected && !m_connected())
        return false;
    // Before any page is asked for there is no script to call: the call would vanish unanswered.
    if (page()->url().isEmpty() && page()->requestedUrl().isEmpty())
        return false;
    std::vector<double> numbers;
    for (const std::string& text : arguments)
        numbers.push_back(ScriptNumber(text));
    const QString script = ScriptCall(function, numbers);
    if (script.isEmpty())
        return false;
    WaitingCall call{QString::fromStdString(function), script};
    if (!LoadUnderWay()) {
        RunScript(call);
        return true;
    }
    // Sent now, the call would run in the page being replaced, or in the new one before its map is
    // built; either way the marker would end at the page's default point.
    const std::optional<WaitingCall> replaced = KeepNewest(m_waiting, std::move(call));
    if (replaced && !replaced->answered) {
        // Answered later, as a call that ran is: the caller is not re-entered from CallScript.
        QMetaObject::invokeMethod(
            this, [this, name = replaced->name] { emit scriptCalled(name, false); }, Qt::QueuedConnection);
    }
    return true;
}

std::optional<GPSMap::WaitingCall> GPSMap::KeepNewest(std::vector<WaitingCall>& list, WaitingCall call) {
    std::optional<WaitingCall> replaced;
    const auto same = std::find_if(list.begin(), list.end(),
                                   [&call](const WaitingCall& kept) { return kept.name == call.name; });
    if (same != list.end()) {
        replaced = std::move(*same);
        list.erase(same);
    }
    list.push_back(std::move(call));
    return replaced;
}

void GPSMap::RunScript(const WaitingCall& call) {
    KeepNewest(m_madeSinceLoad, call);
    GPSMap* self = this;
    const bool answer = !call.answered;
    page()->runJavaScript(call.script, [self, alive = m_alive, name = call.name, answer](const QVariant& result) {
        if (answer && *alive)
            emit self->scriptCalled(name, result.toBool());
    });
}
