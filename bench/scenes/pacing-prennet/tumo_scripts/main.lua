-- Frame pacing: an idle game's frame intervals over FRAMES frames; prints
-- how many fall within 16 +- 1 ms and the spread.
local FRAMES = tonumber(os.getenv("FRAMES") or "1000")
video.init(800, 600, "pacing")
local stamps = {}
local game = {}
function game.update() return true end
function game.render()
	stamps[#stamps + 1] = time.ms_current()
	if #stamps <= FRAMES then return true end
	local d = {}
	local within = 0
	for i = 2, #stamps do
		d[#d + 1] = stamps[i] - stamps[i - 1]
		if math.abs(d[#d] - 16) <= 1 then within = within + 1 end
	end
	table.sort(d)
	print(string.format("prennet pacing frames=%d within_16pm1=%.1f%% min=%d median=%d p99=%d max=%d",
		#d, within * 100 / #d, d[1], d[math.floor(#d / 2) + 1], d[math.ceil(#d * 0.99)], d[#d]))
	return false
end
states.register("game", game)
states.push("game")
