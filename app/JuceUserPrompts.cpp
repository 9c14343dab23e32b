/*
 * Implements the prompts with JUCE's blocking modal dialogs: each call shows its dialog and
 * returns only once the user has answered. fillInForm builds an alert window with one text editor
 * per field and runs it modally. It writes the edited texts back into the same fields only when
 * the accept button closed it.
 */
#include "JuceUserPrompts.h"

void JuceUserPrompts::showMessage(juce::MessageBoxIconType icon, const juce::String& title,
                                  const juce::String& message, const juce::String& buttonText)
{
    juce::AlertWindow::showMessageBox(icon, title, message, buttonText);
}

bool JuceUserPrompts::askOkCancel(juce::MessageBoxIconType icon, const juce::String& title,
                                  const juce::String& message, const juce::String& okText,
                                  const juce::String& cancelText)
{
    return juce::AlertWindow::showOkCancelBox(icon, title, message, okText, cancelText);
}

juce::File JuceUserPrompts::chooseFileToOpen(const juce::String& title, const juce::File& startFolder,
                                             const juce::String& patterns)
{
    juce::FileChooser chooser(title, startFolder, patterns);

    // A cancelled chooser gives a default-constructed juce::File with an empty path.
    if (! chooser.browseForFileToOpen())
        return {};

    return chooser.getResult();
}

bool JuceUserPrompts::fillInForm(juce::MessageBoxIconType icon, const juce::String& title,
                                 const juce::String& message, std::vector<FormField>& fields,
                                 const juce::String& acceptText, const juce::String& skipText)
{
    juce::AlertWindow form(title, message, icon);

    // Each field's name keys its editor, and that name is used again below to read the text back.
    for (const auto& field : fields)
        form.addTextEditor(field.name, field.text, field.label);

    // Return presses accept (result 1) and Escape presses skip (result 0). Any result other than 1
    // counts as a skip.
    form.addButton(acceptText, 1, juce::KeyPress(juce::KeyPress::returnKey));
    form.addButton(skipText, 0, juce::KeyPress(juce::KeyPress::escapeKey));

    // On a skip the fields keep the texts they came in with.
    if (form.runModalLoop() != 1)
        return false;

    for (auto& field : fields)
        field.text = form.getTextEditorContents(field.name);

    return true;
}
