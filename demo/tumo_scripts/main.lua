-- Minimal game folder: proves the engine starts, runs the main script,
-- calls the entry points and shuts down cleanly.

print("demo: main script loaded from " .. package.path)

function game_init()
	print("demo: game_init with " .. #argv .. " argument(s)")
end

function game_close()
	print("demo: game_close")
end
