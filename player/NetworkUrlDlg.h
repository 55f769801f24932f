#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class NetworkUrlDlg;
}

// Asks for the URL of a network stream. GUI thread only.
class NetworkUrlDlg : public QDialog
{
    Q_OBJECT
public:
    explicit NetworkUrlDlg(QWidget *parent = nullptr);
    ~NetworkUrlDlg() override;

    // The line edit's text, as typed.
    QString get_url() const;

private:
    std::unique_ptr<Ui::NetworkUrlDlg> ui;
};
