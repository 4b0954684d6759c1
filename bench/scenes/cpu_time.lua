-- Milliseconds of CPU the whole process (every thread) has used: on a shared
-- machine this tracks the work done far better than the wall clock.
local function cpu_ms()
	local f = io.open("/proc/self/stat")
	if not f then return 0 end
	local s = f:read("*a")
	f:close()
	local i, user = 0, 0
	for v in s:match("%) (.*)"):gmatch("%S+") do
		i = i + 1
		if i == 12 then user = tonumber(v) elseif i == 13 then
			return (user + tonumber(v)) * 1000 / tonumber(os.getenv("CLK_TCK") or "100")
		end
	end
	return 0
end
return cpu_ms
