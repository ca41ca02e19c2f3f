#pragma once

class QWidget;

namespace papyra::shared {

// A form's position and size in the user's registry under its object name,
// beside the other client routines but apart from them: only these need widgets.
void SaveFormBounds(QWidget& form);
void LoadFormBounds(QWidget& form);

} // namespace papyra::shared
