-- Frame pacing: an idle game's frame intervals over FRAMES frames; prints
-- how many fall within 16 +- 1 ms, the spread, and the CPU the whole process
-- used per second of wall time over those frames.
local FRAMES = tonumber(os.getenv("FRAMES") or "1000")
local cpu_ms = require("cpu_time")
video.init(800, 600, "pacing")
local stamps = {}
local c0
local game = {}
function game.update() return true end
function game.render()
	stamps[#stamps + 1] = time.ms_current()
	if #stamps == 1 then c0 = cpu_ms() end
	if #stamps <= FRAMES then return true end
	local cpu_per_s = (cpu_ms() - c0) * 1000 / (stamps[#stamps] - stamps[1])
	local d = {}
	local within = 0
	for i = 2, #stamps do
		d[#d + 1] = stamps[i] - stamps[i - 1]
		if math.abs(d[#d] - 16) <= 1 then within = within + 1 end
	end
	table.sort(d)
	print(string.format("prennet pacing frames=%d within_16pm1=%.1f%% min=%d median=%d p99=%d max=%d cpu_ms_per_s=%.1f",
		#d, within * 100 / #d, d[1], d[math.floor(#d / 2) + 1], d[math.ceil(#d * 0.99)], d[#d], cpu_per_s))
	return false
end
states.register("game", game)
states.push("game")
