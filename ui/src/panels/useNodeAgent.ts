// The preview panel's name for the note editor agent.

export { useNoteEditorAgent as useNodeAgent, type NoteAgentContext as NodeAgentContext } from './useNoteEditorAgent'
