// The server entry dialog: add or change one row of the server table.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <functional>

// The port edit: an integer spin edit whose text may also be set as it stands, so a port read
// from the settings file is shown and handed back unchanged.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;
    void SetText(const QString& text);
};

class TAddGameListFrm : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Add, Change };

    explicit TAddGameListFrm(QWidget* parent = nullptr);
    ~TAddGameListFrm() override;

    QLineEdit* ServerNameEdt;
    QLineEdit* ServerIPEdt;
    TSpinEdit* ServerPortEdt;
    QLineEdit* ServerNoticeURLEdt;
    QLineEdit* ServerHomeURLEdt;
    QComboBox* ServerArrayEdt;
    QPushButton* OK;
    QPushButton* Cancel;

    void ClearFields();
    void ShowForAdd();
    void ShowForChange(const QString& group, const QString& name, const QString& ip, const QString& port,
        const QString& notice, const QString& home);
    void OKClick();
    void CancelClick();
    bool ValidateEntry();

    Mode mode() const { return mode_; }

    // While dialogs are scripted, the modal loop is replaced by this session: it gets the dialog
    // filled for its mode and may edit fields and click OK or Cancel. Without one the dialog is
    // closed at once, as by Cancel.
    static std::function<void(TAddGameListFrm*)> scriptedSession;

private:
    void CopyGroupsFromMainWindow();
    int ShowModal();

    Mode mode_ = Mode::Add;
};
