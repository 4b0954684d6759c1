-- Idle: a game that draws nothing, in LÖVE's default loop (vsync off, as
-- under Xvfb), for IDLE_SECONDS of wall time; prints the frames it ran and the
-- CPU the whole process used per second of wall time.
local SECONDS = tonumber(os.getenv("IDLE_SECONDS") or "10")
local cpu_ms = require("cpu_time")
local t0, c0, frames
function love.draw()
	local now = love.timer.getTime()
	if not t0 then t0, c0, frames = now, cpu_ms(), 0 return end
	frames = frames + 1
	if now - t0 >= SECONDS then
		print(string.format("love idle frames=%d seconds=%.1f cpu_ms_per_s=%.1f",
			frames, now - t0, (cpu_ms() - c0) / (now - t0)))
		love.event.quit()
	end
end
