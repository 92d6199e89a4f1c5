-- The fingerprint of the arguments a tool call under a reference was made
-- with: the same reference sent again with other arguments is not the same
-- call, and is refused instead of being answered with the first one's
-- result. Rows kept from before carry none and answer as they always did.
ALTER TABLE `ai_tool_execution` ADD COLUMN IF NOT EXISTS `args_hash` varchar(64) NOT NULL DEFAULT '';
