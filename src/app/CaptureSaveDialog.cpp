/*
 * Builds the capture save dialog: the constructor adds the format-and-size accessory, sets the
 * name filter from the stored format and proposes the model's name. Each accessory control writes
 * its default as soon as it changes, and updateAllowedFileTypes and chosenPath read the defaults,
 * not the controls.
 */
#include "app/CaptureSaveDialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>

#include "app/CaptureFileTypes.h"
#include "app/SaveDialogAccessory.h"
#include "app/UserDefaults.h"

CaptureSaveDialog::CaptureSaveDialog(UserDefaults& defaults, const QString& modelName, QWidget* parent)
    : QFileDialog(parent, QStringLiteral("Capture an image")), defaults_(defaults) {
    AddSaveDialogAccessory(*this, makeAccessory());
    updateAllowedFileTypes();
    selectFile(modelName.isEmpty() ? QStringLiteral("Untitled") : modelName);
}

QWidget* CaptureSaveDialog::makeAccessory() {
    auto* accessory = new QWidget;
    auto* row = new QHBoxLayout(accessory);
    row->setContentsMargins(0, 6, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("Format:")));
    format_ = new QComboBox;
    // The stored identifier selects its matching entry; when none matches, the combo box keeps its
    // first entry, PNG, which is also what the extension and writer lookups fall back to.
    const QString current = defaults_.stringValue(defaults::kImageCaptureFormat);
    for (const CaptureFormat& format : ImageCaptureFormats()) {
        format_->addItem(format.title, format.uti);
        if (format.uti == current)
            format_->setCurrentIndex(format_->count() - 1);
    }
    row->addWidget(format_);
    row->addSpacing(16);

    size_ = new QButtonGroup(accessory);
    auto* viewSize = new QRadioButton(QStringLiteral("View size"));
    auto* fixedSize = new QRadioButton(QStringLiteral("Fixed size:"));
    size_->addButton(viewSize, 0);
    size_->addButton(fixedSize, 1);
    (defaults_.intValue(defaults::kImageCaptureSize) == 1 ? fixedSize : viewSize)->setChecked(true);
    row->addWidget(viewSize);
    row->addWidget(fixedSize);
    width_ = new QSpinBox;
    height_ = new QSpinBox;
    for (QSpinBox* field : {width_, height_}) {
        field->setRange(1, kMaxCaptureSide);
        field->setSuffix(QStringLiteral(" px"));
    }
    // A stored value outside 1..16384 is shown clamped into range, while startCapture still reads
    // the stored value and refuses it.
    width_->setValue(defaults_.intValue(defaults::kImageCaptureWidth));
    height_->setValue(defaults_.intValue(defaults::kImageCaptureHeight));
    row->addWidget(width_);
    row->addWidget(new QLabel(QStringLiteral("x")));
    row->addWidget(height_);
    row->addStretch(1);
    updateSizeFields();

    // The format is stored before updateAllowedFileTypes runs, because that method reads the
    // format from the defaults and not from the combo box.
    connect(format_, &QComboBox::currentIndexChanged, this, [this] {
        defaults_.setValue(defaults::kImageCaptureFormat, format_->currentData().toString());
        updateAllowedFileTypes();
    });
    connect(size_, &QButtonGroup::idClicked, this, [this](int id) {
        defaults_.setValue(defaults::kImageCaptureSize, id);
        updateSizeFields();
    });
    // Only edits are stored: showing a stored value outside the fields' range must not change it.
    connect(width_, &QSpinBox::valueChanged, this,
            [this](int value) { defaults_.setValue(defaults::kImageCaptureWidth, value); });
    connect(height_, &QSpinBox::valueChanged, this,
            [this](int value) { defaults_.setValue(defaults::kImageCaptureHeight, value); });
    return accessory;
}

void CaptureSaveDialog::updateSizeFields() {
    const bool fixed = size_->checkedId() == 1;
    width_->setEnabled(fixed);
    height_->setEnabled(fixed);
}

void CaptureSaveDialog::updateAllowedFileTypes() {
    const QString uti = defaults_.stringValue(defaults::kImageCaptureFormat);
    const QStringList extensions = AllowedCaptureExtensions(uti);
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    // For "public.jpeg" the filter reads "JPEG image (*.jpg *.jpeg)", and the default suffix is
    // the first allowed extension, "jpg".
    QString title = QString::fromLatin1(CaptureWriterFormat(uti)).toUpper();
    setNameFilter(QStringLiteral("%1 image (%2)").arg(title, patterns.join(QLatin1Char(' '))));
    setDefaultSuffix(extensions.first());
}

QString CaptureSaveDialog::chosenPath() const {
    const QStringList files = selectedFiles();
    // The format is read again from the defaults, so the extension matches the format last picked
    // in the accessory.
    if (result() != QDialog::Accepted || files.isEmpty())
        return {};
    return CapturePathWithExtension(files.first(), defaults_.stringValue(defaults::kImageCaptureFormat));
}
