#pragma once

#include <QWidget>

#include <string>

// One page of the setup sheet. Its controls are made and filled from the card's settings file once,
// by OnInitDialog, the first time the sheet activates the page; until then the page is an empty
// widget.
class SetupPageBase : public QWidget {
public:
    explicit SetupPageBase(std::string cardPath, QWidget* parent = nullptr);

    // Runs OnInitDialog the first time; later calls do nothing.
    void EnsureCreated();
    bool IsCreated() const { return m_created; }
    const std::string& CardPath() const { return m_cardPath; }
    bool HasCard() const { return !m_cardPath.empty(); }

protected:
    virtual void OnInitDialog() = 0;
    // Pages are white.
    void paintEvent(QPaintEvent* event) override;

private:
    std::string m_cardPath;
    bool m_created = false;
};
