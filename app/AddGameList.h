// The server entry dialog: add or change one row of the server table.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QAbstractSpinBox>
#include <functional>

// The port edit: an integer spin edit (arrows, keys and wheel step a number by singleStep) whose
// text is always exactly what the user typed or what was loaded. A spin box of Qt's own would
// replace an empty or non-numeric text by its last value when it loses focus, so an emptied port
// would pass the dialog's check with the old number and a loaded text would change unasked.
class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr);
    // Shows text as it stands.
    void SetText(const QString& text);
    // The text as a decimal integer; 0 when it is not one.
    int value() const;
    void setValue(int value);
    int singleStep() const { return step_; }
    void setSingleStep(int step) { step_ = step; }

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

protected:
    StepEnabled stepEnabled() const override;

private:
    int step_ = 1;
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
