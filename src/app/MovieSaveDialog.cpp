/*
 * Builds the movie save dialog: a file dialog with a grid of movie settings under it. Each control
 * starts from the user defaults and writes its value back only when edited. The chosen movie type
 * sets the name filter, the default suffix and the extension that chosenPath ensures.
 */
#include "app/MovieSaveDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

#include "app/SaveDialogAccessory.h"
#include "app/UserDefaults.h"
#include "movie/MovieDefaults.h"

namespace {

QString Key(const char* name) {
    return QString::fromLatin1(name);
}

}  // namespace

MovieSaveDialog::MovieSaveDialog(UserDefaults& defaults, const QString& modelName, QWidget* parent)
    : QFileDialog(parent, QStringLiteral("Generate a movie file")), defaults_(defaults) {
    AddSaveDialogAccessory(*this, makeAccessory());
    updateAllowedFileTypes();
    // The file name starts as the model's name, or "Movie" without one.
    selectFile(modelName.isEmpty() ? QStringLiteral("Movie") : modelName);
}

QSpinBox* MovieSaveDialog::makeIntField(const char* key, int minimum, int maximum, int step,
                                        const QString& suffix) {
    auto* field = new QSpinBox;
    field->setRange(minimum, maximum);
    field->setSingleStep(step);
    field->setSuffix(suffix);
    field->setValue(defaults_.intValue(Key(key)));
    // Only edits are stored: showing a stored value outside the range must not change it. Sizes are
    // stored even (4:2:0 chroma); an odd size typed in is brought down to the even one below.
    connect(field, &QSpinBox::valueChanged, this, [this, key, step](int value) {
        // With step 2 an odd value, such as one typed halfway, is not stored. Typing 1921 stores
        // nothing until editingFinished brings it down to 1920, whose valueChanged stores it. With
        // step 1 every value is stored.
        if (value % step == 0)
            defaults_.setValue(Key(key), value);
    });
    // Only the size fields use step 2, and it is how they are told apart here.
    if (step == 2)
        connect(field, &QSpinBox::editingFinished, field, [field] {
            // A value already at the minimum cannot go down, so an odd minimum would be raised by
            // one instead (15 would become 16).
            if (field->value() % 2 != 0)
                field->setValue(field->value() - 1 >= field->minimum() ? field->value() - 1
                                                                       : field->value() + 1);
        });
    return field;
}

QWidget* MovieSaveDialog::makeAccessory() {
    auto* accessory = new QWidget;
    auto* grid = new QGridLayout(accessory);
    grid->setContentsMargins(0, 6, 0, 0);

    type_ = new QComboBox;
    const QString current = defaults_.stringValue(Key(movie::kMovieType));
    for (const movie::MovieFileType& type : movie::MovieTypes()) {
        // Each item's data is the type's uti, the string stored in the defaults. If no type
        // matches the stored one, the first item stays current and nothing is stored.
        type_->addItem(QString::fromUtf8(type.title), QString::fromLatin1(type.uti));
        if (current == QLatin1String(type.uti))
            type_->setCurrentIndex(type_->count() - 1);
    }
    // The handler is connected after the items are added, so filling the combo stores nothing; a
    // change stores the new type and then updates the filter and suffix.
    connect(type_, &QComboBox::currentIndexChanged, this, [this] {
        defaults_.setValue(Key(movie::kMovieType), type_->currentData().toString());
        updateAllowedFileTypes();
    });

    width_ = makeIntField(movie::kMovieWidth, movie::kMinMovieDimension, movie::kMaxMovieDimension, 2,
                          QStringLiteral(" px"));
    height_ = makeIntField(movie::kMovieHeight, movie::kMinMovieDimension, movie::kMaxMovieDimension, 2,
                           QStringLiteral(" px"));
    frameRate_ = makeIntField(movie::kMovieFrameRate, movie::kMinMovieFrameRate, movie::kMaxMovieFrameRate, 1,
                              QStringLiteral(" fps"));
    bitRate_ = makeIntField(movie::kMovieBitRate, movie::kMinMovieBitRate, movie::kMaxMovieBitRate, 1,
                            QStringLiteral(" kbit/s"));

    defaultBitRate_ = new QCheckBox(QStringLiteral("Encoder's choice"));
    defaultBitRate_->setChecked(defaults_.boolValue(Key(movie::kMovieShouldUseDefaultBitRate)));
    // The bit-rate field is off while the encoder picks the rate.
    bitRate_->setEnabled(!defaultBitRate_->isChecked());
    connect(defaultBitRate_, &QCheckBox::toggled, this, [this](bool checked) {
        defaults_.setValue(Key(movie::kMovieShouldUseDefaultBitRate), checked);
        bitRate_->setEnabled(!checked);
    });

    cameraSpeed_ = new QDoubleSpinBox;
    cameraSpeed_->setRange(movie::kMinMovieCameraSpeed, movie::kMaxMovieCameraSpeed);
    cameraSpeed_->setDecimals(2);
    cameraSpeed_->setSingleStep(0.1);
    // The spin box clamps the stored speed to its range and rounds it to two decimals; only an
    // edit stores it.
    cameraSpeed_->setValue(defaults_.value(Key(movie::kMovieCameraSpeed)).toDouble());
    connect(cameraSpeed_, &QDoubleSpinBox::valueChanged, this,
            [this](double value) { defaults_.setValue(Key(movie::kMovieCameraSpeed), value); });

    antialias_ = new QComboBox;
    // The text "4x", "16x" or "64x" is stored, and MovieGenerator turns it into an index through
    // LumaroamRenderer::antialiasIndex. If the stored text matches no mode, 4x is shown and
    // nothing is stored.
    const QString mode = defaults_.stringValue(defaults::kMovieAntialias);
    for (const char* name : {"4x", "16x", "64x"}) {
        antialias_->addItem(QString::fromLatin1(name));
        if (mode == QLatin1String(name))
            antialias_->setCurrentIndex(antialias_->count() - 1);
    }
    connect(antialias_, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { defaults_.setValue(defaults::kMovieAntialias, text); });

    preview_ = new QCheckBox(QStringLiteral("Preview quality"));
    preview_->setChecked(defaults_.boolValue(Key(movie::kMovieShouldPreview)));
    connect(preview_, &QCheckBox::toggled, this,
            [this](bool checked) { defaults_.setValue(Key(movie::kMovieShouldPreview), checked); });

    auto* size = new QHBoxLayout;
    size->addWidget(width_);
    size->addWidget(new QLabel(QStringLiteral("x")));
    size->addWidget(height_);
    size->addStretch(1);
    auto* rate = new QHBoxLayout;
    rate->addWidget(bitRate_);
    rate->addWidget(defaultBitRate_);
    rate->addStretch(1);

    int row = 0;
    // Each call puts a right-aligned label in column 0 and the widget in column 1, or the layout
    // when the widget is null, then moves to the next row.
    auto addRow = [&](const QString& title, QWidget* widget, QLayout* layout = nullptr) {
        grid->addWidget(new QLabel(title), row, 0, Qt::AlignRight);
        if (widget != nullptr)
            grid->addWidget(widget, row, 1, Qt::AlignLeft);
        else
            grid->addLayout(layout, row, 1);
        ++row;
    };
    addRow(QStringLiteral("Format:"), type_);
    addRow(QStringLiteral("Size:"), nullptr, size);
    addRow(QStringLiteral("Frame rate:"), frameRate_);
    addRow(QStringLiteral("Bit rate:"), nullptr, rate);
    addRow(QStringLiteral("Camera speed:"), cameraSpeed_);
    addRow(QStringLiteral("Antialiasing:"), antialias_);
    // The preview box sits under the last row with no label of its own.
    grid->addWidget(preview_, row, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    return accessory;
}

void MovieSaveDialog::updateAllowedFileTypes() {
    // The extension comes from the stored type, which the format combo's handler keeps equal to
    // its current item.
    const QString extension = QString::fromLatin1(
        movie::MovieExtension(defaults_.stringValue(Key(movie::kMovieType)).toStdString()));
    setNameFilter(QStringLiteral("Movie (*.%1)").arg(extension));
    setDefaultSuffix(extension);
}

QString MovieSaveDialog::chosenPath() const {
    const QStringList files = selectedFiles();
    // An empty path means no file was chosen; MovieGenerator then does not start the movie.
    if (result() != QDialog::Accepted || files.isEmpty())
        return {};
    const QString extension = QString::fromLatin1(
        movie::MovieExtension(defaults_.stringValue(Key(movie::kMovieType)).toStdString()));
    const QString& path = files.first();
    // The suffix is compared in lower case. If the extension were mov, "a.MOV" would be kept as it
    // is, and "a.txt" would become "a.txt.mov".
    if (QFileInfo(path).suffix().toLower() == extension)
        return path;
    return path + QLatin1Char('.') + extension;
}
