// The assistant's own tools under the name the canvas first knew them by.

export {
  useLLMToolExecutor as useAssistantTools,
  type LLMToolExecutorOptions as AssistantToolsOptions,
} from './useLLMToolExecutor'
