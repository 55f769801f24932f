#include "player/NetworkUrlDlg.h"

#include "ui_NetworkUrlDlg.h"

NetworkUrlDlg::NetworkUrlDlg(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::NetworkUrlDlg>())
{
    ui->setupUi(this);
    // The grid starts on its own child widget; the dialog takes it over.
    setLayout(ui->gridLayout);
    setWindowFlags((windowFlags() & ~(Qt::WindowContextHelpButtonHint | Qt::WindowMinimizeButtonHint
                                      | Qt::WindowMaximizeButtonHint))
                   | Qt::WindowStaysOnTopHint);
    ui->lineEdit->setFocus();
}

NetworkUrlDlg::~NetworkUrlDlg() = default;

QString NetworkUrlDlg::get_url() const
{
    return ui->lineEdit->text();
}
