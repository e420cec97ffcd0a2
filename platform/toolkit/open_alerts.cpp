// The alerts on screen, innermost last, and how one is dismissed: what a quit
// request ends and what the tests answer. It calls nothing of the toolkit, so
// the loop and the alerts may both use it.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <algorithm>

#include "platform/toolkit/internal.h"

namespace lmup::toolkit::detail {
namespace {

std::vector<QPointer<QMessageBox>> gOpenAlerts;
std::function<void(QMessageBox*)> gAlertHook;

}  // namespace

std::vector<QMessageBox*> openAlerts() {
    std::vector<QMessageBox*> boxes;
    for (const auto& box : gOpenAlerts) {
        if (box) boxes.push_back(box);
    }
    return boxes;
}

void noteAlertOpen(QMessageBox* box) { gOpenAlerts.push_back(box); }

void noteAlertClosed(QMessageBox* box) {
    gOpenAlerts.erase(std::remove(gOpenAlerts.begin(), gOpenAlerts.end(), box), gOpenAlerts.end());
}

void setAlertHook(std::function<void(QMessageBox*)> hook) { gAlertHook = std::move(hook); }

std::function<void(QMessageBox*)> alertHook() { return gAlertHook; }

void dismissAlert(QMessageBox* box) {
    QAbstractButton* button = box->escapeButton();
    if (!button) button = box->defaultButton();
    if (!button && !box->buttons().isEmpty()) button = box->buttons().first();
    if (button) {
        button->click();
    } else {
        box->done(0);
    }
}

}  // namespace lmup::toolkit::detail
